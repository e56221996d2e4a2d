#include "app/kit/text/json.h"

#include <json-c/json.h>

#include <cstdint>

#include "app/kit/text/numbers.h"

namespace mx {

Json::~Json() {
    json_object_put(m_obj);
}

Json::Json(const Json& other) : m_obj(json_object_get(other.m_obj)), m_valid(other.m_valid) {}

Json& Json::operator=(const Json& other) {
    if (this != &other) {
        json_object* keep = json_object_get(other.m_obj);
        json_object_put(m_obj);
        m_obj = keep;
        m_valid = other.m_valid;
    }
    return *this;
}

Json::Json(Json&& other) noexcept : m_obj(other.m_obj), m_valid(other.m_valid) {
    other.m_obj = nullptr;
    other.m_valid = false;
}

Json& Json::operator=(Json&& other) noexcept {
    if (this != &other) {
        json_object_put(m_obj);
        m_obj = other.m_obj;
        m_valid = other.m_valid;
        other.m_obj = nullptr;
        other.m_valid = false;
    }
    return *this;
}

Json Json::wrap(json_object* borrowed) {
    return Json(json_object_get(borrowed), true);
}

Json Json::parse(std::string_view text) {
    json_tokener* tok = json_tokener_new();
    if (!tok)
        return Json();
    if (text.size() >= static_cast<size_t>(INT32_MAX)) {
        json_tokener_free(tok);
        return Json();
    }
    // The terminating NUL tells json-c the text ends (a bare number is complete only then).
    const std::string whole(text);
    json_object* obj =
        json_tokener_parse_ex(tok, whole.c_str(), static_cast<int>(whole.size()) + 1);
    const json_tokener_error err = json_tokener_get_error(tok);
    size_t used = json_tokener_get_parse_end(tok);
    json_tokener_free(tok);
    // A text cut short leaves the tokener waiting for more: not a value.
    if (err != json_tokener_success) {
        json_object_put(obj);
        return Json();
    }
    for (; used < text.size(); ++used) {
        const char c = whole[used];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            json_object_put(obj);
            return Json();
        }
    }
    return Json(obj, true);
}

Json Json::object() {
    return Json(json_object_new_object(), true);
}

Json Json::array() {
    return Json(json_object_new_array(), true);
}

bool Json::isNull() const {
    return m_valid && !m_obj;
}
bool Json::isObject() const {
    return json_object_is_type(m_obj, json_type_object);
}
bool Json::isArray() const {
    return json_object_is_type(m_obj, json_type_array);
}
bool Json::isString() const {
    return json_object_is_type(m_obj, json_type_string);
}

Json Json::get(const char* key) const {
    json_object* member = nullptr;
    if (!isObject() || !json_object_object_get_ex(m_obj, key, &member))
        return Json();
    return wrap(member);
}

bool Json::has(const char* key) const {
    return isObject() && json_object_object_get_ex(m_obj, key, nullptr);
}

size_t Json::size() const {
    return isArray() ? json_object_array_length(m_obj) : 0;
}

Json Json::at(size_t index) const {
    if (index >= size())
        return Json();
    return wrap(json_object_array_get_idx(m_obj, index));
}

std::optional<std::string> Json::text() const {
    switch (json_object_get_type(m_obj)) {
        case json_type_string:
            return std::string(json_object_get_string(m_obj),
                               static_cast<size_t>(json_object_get_string_len(m_obj)));
        case json_type_int:
        case json_type_double:
        case json_type_boolean:
            return std::string(json_object_to_json_string_ext(m_obj, JSON_C_TO_STRING_PLAIN));
        default:
            return std::nullopt;
    }
}

std::optional<int64_t> Json::int64() const {
    return jsonInt64(m_obj);
}
std::optional<int32_t> Json::int32() const {
    return jsonInt32(m_obj);
}
std::optional<double> Json::number() const {
    return jsonDouble(m_obj);
}
std::optional<bool> Json::boolean() const {
    return jsonBool(m_obj);
}

void Json::set(const char* key, const Json& value) {
    if (isObject())
        json_object_object_add(m_obj, key, json_object_get(value.m_obj));
}
void Json::set(const char* key, const std::string& value) {
    if (isObject())
        json_object_object_add(
            m_obj, key, json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}
void Json::set(const char* key, int64_t value) {
    if (isObject())
        json_object_object_add(m_obj, key, json_object_new_int64(value));
}
void Json::set(const char* key, bool value) {
    if (isObject())
        json_object_object_add(m_obj, key, json_object_new_boolean(value));
}
void Json::append(const Json& value) {
    if (isArray())
        json_object_array_add(m_obj, json_object_get(value.m_obj));
}

std::string Json::serialize() const {
    if (!m_valid)
        return std::string();
    return json_object_to_json_string_ext(m_obj,
                                          JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
}

}  // namespace mx
