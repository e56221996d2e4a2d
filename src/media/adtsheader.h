// AudioSpecificConfig <-> ADTS header conversion for AAC carried in FLV and RTMP. Pure functions;
// any thread.
#pragma once

#include "base/export.h"

// Writes the 7-byte ADTS header for a raw AAC frame of rawLen bytes. A 2-byte config (AAC LC)
// gives ID 0 (FF F1), a 5-byte one (explicit SBR) ID 1 (FF F9). Returns 1, or 0 on a bad
// argument or a frame too long for the 13-bit length field.
MX_CAPI int GetAdtsFromDecInfo(unsigned char* header, int* headerLen, const unsigned char* config,
                               int configLen, unsigned int rawLen);

// Builds the AudioSpecificConfig (2 or 5 bytes) from an ADTS header. Returns 1 or 0.
MX_CAPI int GetAACConfigureFromAdts(const unsigned char* adts, unsigned int adtsLen,
                                    unsigned char* config, unsigned int* configLen);

// Index of a rate in the sampling-frequency table, 15 when absent.
int FindSRIndex(int rate);
// Index of a channel count in the channel table, 15 when absent.
int FindCHIndex(int channels);
