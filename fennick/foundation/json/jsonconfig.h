#pragma once
// RapidJSON as the login library uses it. Included before any RapidJSON header, in every file of
// the library that uses RapidJSON: the library checks types itself and never lets a RapidJSON
// assertion end the process.
// RapidJSON's member iterators compare through operators that C++20 also finds reversed;
// clang warns at every comparison of them in the files that include this one.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wambiguous-reversed-operator"
#endif
#ifndef RAPIDJSON_ASSERT
#define RAPIDJSON_ASSERT(x) ((void)0)
#endif
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstddef>
#include <string>

namespace Nimbra::ORSK {

// Texts nested deeper than this count as texts that do not parse.
inline constexpr int kMaxJsonDepth = 64;

// True when no array or object in text nests deeper than maxDepth (brackets inside strings do
// not count).
bool JsonDepthWithin(const char* text, size_t length, int maxDepth);

// Parses text into doc; false (doc then holds null) on a parse error, a zero byte within length
// or a text nested too deeply.
bool ParseJsonText(rapidjson::Document& doc, const char* text, size_t length);
inline bool ParseJsonText(rapidjson::Document& doc, const std::string& text) {
  return ParseJsonText(doc, text.data(), text.size());
}

// Compact serialisation of one value.
std::string JsonToString(const rapidjson::Value& value);

}  // namespace Nimbra::ORSK
