// The bitmap tag loaders (JPEG with shared or own tables, JPEG with alpha, lossless), the inflater
// they use inside a tag, the replacement JPEG that shows a picture as a page, and the built-in
// blank page movie. Drawing thread only.
#pragma once

#include <cstdint>

namespace swfkit {

class stream;
class movie_definition_sub;

// The picture a JPEG page shows (not owned); null and 0 clear it.
void set_replace_jpeg(void* data, int len);
void* get_replace_jpeg();
int get_replace_jpeg_len();
int get_replace_jpeg_Cx();
int get_replace_jpeg_Cy();
void get_replace_jpeg_size(int cx, int cy);

// Inflates the zlib data at the stream's position (within its tag) into exactly `bytes` bytes;
// the stream then stands right after the compressed data. False (logged) on any shortfall.
bool inflate_wrapper(stream* in, void* buffer, int bytes);

void define_replace_jpeg2_loader(stream* in, int tag_type, movie_definition_sub* m);

// A JPEG page's picture is decoded smaller when a side passes this: 8 twips a pixel must stay
// within 16 bits.
constexpr int kMaxPageSide = 4095;

// The blank page movie (CWS 9: a 256 x 192-twip frame, one JPEG bitmap filling one shape).
extern const unsigned char g_BlankSwf[];
extern const int g_BlankSwfSize;

}  // namespace swfkit
