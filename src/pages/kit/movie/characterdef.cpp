/*
 * Defines the constructor and destructor here because the header only forward-declares
 * bitmap_info.
 */
#include "pages/kit/movie/characterdef.h"

#include "pages/kit/render/renderhandler.h"

namespace swfkit {

bitmap_character_def::bitmap_character_def(bitmap_info* bi) : m_bitmap_info(bi) {}
bitmap_character_def::~bitmap_character_def() = default;

}  // namespace swfkit
