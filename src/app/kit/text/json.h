// A JSON value (json-c underneath): parsed from text, walked by key and index, read through the
// layer's number rules. Integers stay exact to 64 bits. A value belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvex/export.h"

struct json_object;

namespace mx {

class MX_EXPORT Json {
public:
    Json() = default;
    ~Json();
    Json(const Json& other);
    Json& operator=(const Json& other);
    Json(Json&& other) noexcept;
    Json& operator=(Json&& other) noexcept;

    // The value of a whole text; an empty value when it is no JSON (trailing text included).
    static Json parse(std::string_view text);
    static Json object();
    static Json array();

    // Whether the text held a value; a JSON null is a value.
    bool valid() const { return m_valid; }
    bool isNull() const;
    bool isObject() const;
    bool isArray() const;
    bool isString() const;

    // A member (empty when missing or not an object) and array items.
    Json get(const char* key) const;
    bool has(const char* key) const;
    size_t size() const;
    Json at(size_t index) const;

    // A text as given; a number or boolean as written; absent for null, arrays and objects.
    std::optional<std::string> text() const;
    std::optional<int64_t> int64() const;
    std::optional<int32_t> int32() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;

    void set(const char* key, const Json& value);
    void set(const char* key, const std::string& value);
    void set(const char* key, int64_t value);
    void set(const char* key, bool value);
    void append(const Json& value);

    // Compact JSON text.
    std::string serialize() const;
    json_object* raw() const { return m_obj; }

private:
    Json(json_object* owned, bool valid) : m_obj(owned), m_valid(valid) {}
    static Json wrap(json_object* borrowed);

    json_object* m_obj = nullptr;  // one reference held; null for a JSON null
    bool m_valid = false;
};

}  // namespace mx
