#pragma once
// What the registrations need of the retarget and scale-character nodes beyond their node
// functions (declared with every node function in krRegistrations.h): the byte-order pair of
// message data 104, whose mode byte and little-endian floats need no conversion on this
// platform. Each takes the message-data block and returns true.

namespace KR {

bool scaleCharacterMessageDataToPlatform(void* block);
bool scaleCharacterMessageDataFromPlatform(void* block);

}  // namespace KR
