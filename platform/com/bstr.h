#pragma once
// BSTRs and the conversions between the library's narrow texts and COM's wide ones.
// The narrow ("ANSI") code page is UTF-8 on this platform. Conversions report failures as
// com::HResultError exceptions: E_OUTOFMEMORY when memory runs out, E_INVALIDARG for a null
// text with a length or a text too long for a BSTR. Bytes that are not UTF-8 become U+FFFD,
// and so do unpaired UTF-16 surrogates on the way back.
#include <exception>
#include <string>
#include <string_view>

#include "platform/com/com_types.h"

// A BSTR of the first `length` characters of text (zero characters when text is null).
// Null when memory runs out.
BSTR SysAllocStringLen(const OLECHAR* text, u32 length);
// A BSTR of a zero-terminated text; null for a null text or when memory runs out.
BSTR SysAllocString(LPCOLESTR text);
void SysFreeString(BSTR text);
// Characters of a BSTR, read from its length prefix; 0 for null.
u32 SysStringLen(BSTR text);
u32 SysStringByteLen(BSTR text);

namespace com {

class HResultError : public std::exception {
 public:
  explicit HResultError(HRESULT hr) : hr_(hr) {}
  HRESULT Result() const { return hr_; }
  const char* what() const noexcept override { return "COM call failed"; }

 private:
  HRESULT hr_;
};

// Longest text a BSTR holds, in UTF-16 characters (its byte length must fit in 31 bits).
inline constexpr size_t kMaxBstrCharacters = 0x3FFFFFFF;

std::u16string AnsiToWide(const char* text, size_t length);
std::u16string AnsiToWide(std::string_view text);
std::string WideToAnsi(const OLECHAR* text, size_t length);
std::string WideToAnsi(std::u16string_view text);
// The text of a BSTR, read by its length prefix; empty for null.
std::string BstrToAnsi(BSTR text);

// An owned BSTR.
class Bstr {
 public:
  Bstr() = default;
  // Converts a narrow text; throws HResultError.
  explicit Bstr(std::string_view ansi);
  explicit Bstr(std::u16string_view wide);
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : text_(other.Detach()) {}
  Bstr& operator=(Bstr&& other) noexcept;

  BSTR Get() const { return text_; }
  operator BSTR() const { return text_; }
  // Frees the text held and gives the slot for an out argument.
  BSTR* Out();
  void Attach(BSTR text);
  BSTR Detach();
  u32 Length() const { return SysStringLen(text_); }
  std::string ToAnsi() const { return BstrToAnsi(text_); }

 private:
  BSTR text_ = nullptr;
};

}  // namespace com
