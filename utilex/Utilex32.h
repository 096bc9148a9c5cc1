#pragma once

// Exports of the Utilex32 shared library (libUtilex32.so).

#include <cstdint>

extern "C" {

// The library entry of the platform the callers come from; its three
// arguments are ignored and it answers 1 (true).
std::int32_t DllEntryPoint(void* instance, std::uint32_t reason, void* reserved);

// Percent-decodes a NUL-terminated source; destination holds at least
// strlen(source) bytes. Answers the bytes written (no NUL is written).
std::int32_t URLEnc_Decode(const char* source, char* destination);

// URLEnc_EncodeEx with flags 3 (controls, non-ASCII and unsafe characters).
std::int32_t URLEnc_Encode(const char* source, char* destination, std::int32_t length);

// Percent-encodes length bytes; flags 1 controls and non-ASCII, 2 unsafe
// characters, 4 reserved characters. destination holds 3 * length + 1 bytes;
// answers the output length without the NUL written after it.
std::int32_t URLEnc_EncodeEx(const char* source, std::int32_t flags, char* destination, std::int32_t length);

double Round(double x, double step);
double Round2(double x, double step);
void Round3(double x, double step, double* result);
}
