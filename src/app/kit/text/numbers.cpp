#include "app/kit/text/numbers.h"

#include <json-c/json.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

namespace mx {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Skips white space and one sign; returns whether the sign was a minus.
bool skipToDigits(std::string_view text, size_t& i) {
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    return negative;
}

int32_t clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

int64_t clampDouble64(double d) {
    if (std::isnan(d))
        return 0;
    // 2^63 is exact as a double; anything at or past it saturates.
    if (d >= 9223372036854775808.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

double finite(double d) {
    if (std::isnan(d))
        return 0;
    if (std::isinf(d))
        return d > 0 ? DBL_MAX : -DBL_MAX;
    return d;
}

}  // namespace

int64_t toInt64(std::string_view text) {
    size_t i = 0;
    const bool negative = skipToDigits(text, i);
    // Accumulated as a negative number, whose range is one larger.
    int64_t v = 0;
    const int64_t min = std::numeric_limits<int64_t>::min();
    bool saturated = false;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        const int d = text[i] - '0';
        if (v < (min + d) / 10) {
            saturated = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (negative)
        return saturated ? min : v;
    if (saturated || v == min)
        return std::numeric_limits<int64_t>::max();
    return -v;
}

int32_t toInt32(std::string_view text) {
    return clamp32(toInt64(text));
}

double toDouble(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    const size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0)
        return 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-'))
            ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            i = j;
        }
    }
    // Only the checked decimal form reaches strtod ("nan" and hex never do).
    const std::string number(text.substr(start, i - start));
    return finite(std::strtod(number.c_str(), nullptr));
}

bool toBool(std::string_view text) {
    size_t i = 0;
    skipToDigits(text, i);
    while (i < text.size() && text[i] == '0') ++i;
    if (i >= text.size())
        return false;
    const char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::optional<int64_t> jsonInt64(const json_object* value) {
    json_object* v = const_cast<json_object*>(value);
    switch (json_object_get_type(v)) {
        case json_type_int:
            // json-c keeps integers exact; above the signed range it saturates.
            return json_object_get_int64(v);
        case json_type_double:
            return clampDouble64(json_object_get_double(v));
        case json_type_boolean:
            return json_object_get_boolean(v) ? 1 : 0;
        case json_type_string:
            return toInt64(std::string_view(json_object_get_string(v),
                                            static_cast<size_t>(json_object_get_string_len(v))));
        default:
            return std::nullopt;
    }
}

std::optional<int32_t> jsonInt32(const json_object* value) {
    auto v = jsonInt64(value);
    if (!v)
        return std::nullopt;
    return clamp32(*v);
}

std::optional<double> jsonDouble(const json_object* value) {
    json_object* v = const_cast<json_object*>(value);
    switch (json_object_get_type(v)) {
        case json_type_int:
            return static_cast<double>(json_object_get_int64(v));
        case json_type_double:
            return finite(json_object_get_double(v));
        case json_type_boolean:
            return json_object_get_boolean(v) ? 1.0 : 0.0;
        case json_type_string:
            return toDouble(std::string_view(json_object_get_string(v),
                                             static_cast<size_t>(json_object_get_string_len(v))));
        default:
            return std::nullopt;
    }
}

std::optional<bool> jsonBool(const json_object* value) {
    json_object* v = const_cast<json_object*>(value);
    switch (json_object_get_type(v)) {
        case json_type_int:
            return json_object_get_int64(v) != 0;
        case json_type_double:
            return json_object_get_double(v) != 0;
        case json_type_boolean:
            return json_object_get_boolean(v) != 0;
        case json_type_string:
            return toBool(std::string_view(json_object_get_string(v),
                                           static_cast<size_t>(json_object_get_string_len(v))));
        default:
            return std::nullopt;
    }
}

}  // namespace mx
