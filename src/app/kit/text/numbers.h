// Text and JSON values to numbers, one set of rules for the whole layer: leading white space, a
// sign, then digits up to the first other character (none gives 0); results saturate at the
// type's limits and floats stay finite. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "morvex/export.h"

struct json_object;

namespace mx {

MX_EXPORT int64_t toInt64(std::string_view text);
MX_EXPORT int32_t toInt32(std::string_view text);
MX_EXPORT double toDouble(std::string_view text);
// True on a first significant (after white space, a sign and zeros) Y, y, T, t or 1-9.
MX_EXPORT bool toBool(std::string_view text);

// A JSON value read the same way: numbers and texts alike, true 1, false 0; a null, an array,
// an object or a missing value are absent.
MX_EXPORT std::optional<int64_t> jsonInt64(const json_object* value);
MX_EXPORT std::optional<int32_t> jsonInt32(const json_object* value);
MX_EXPORT std::optional<double> jsonDouble(const json_object* value);
MX_EXPORT std::optional<bool> jsonBool(const json_object* value);

}  // namespace mx
