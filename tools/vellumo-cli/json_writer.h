// A small JSON writer for the command-line tool's scriptable output: one
// object built field by field and written on one line. Strings are written
// as UTF-8 with the escapes JSON requires (quote, backslash, control
// characters as \u00XX); text that is not valid UTF-8, and lone surrogates
// of 16-bit text, become U+FFFD, so that every line parses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/lvstring.h"

namespace cli {

// Appends s (UTF-8, checked) to out as a JSON string.
void appendJsonString(std::string& out, const std::string& s);
// Appends 16-bit text to out as a JSON string.
void appendJsonString(std::string& out, const LVString16& s);

// The values of an array or object field, already written as JSON.
class JsonValue {
public:
    static JsonValue raw(std::string json) { return JsonValue(std::move(json)); }
    static JsonValue string(const std::string& s);
    static JsonValue string(const LVString16& s);
    static JsonValue number(int64_t n) { return JsonValue(std::to_string(n)); }
    static JsonValue boolean(bool b) { return JsonValue(b ? "true" : "false"); }
    static JsonValue null() { return JsonValue("null"); }
    static JsonValue array(const std::vector<JsonValue>& items);
    const std::string& json() const { return json_; }

private:
    explicit JsonValue(std::string json) : json_(std::move(json)) {}
    std::string json_;
};

// An object whose fields keep the order they were set in; setting a field
// again replaces its value in place.
class JsonObject {
public:
    JsonObject& set(const std::string& key, const JsonValue& value);
    JsonObject& set(const std::string& key, const std::string& s) {
        return set(key, JsonValue::string(s));
    }
    JsonObject& set(const std::string& key, const char* s) {
        return set(key, JsonValue::string(std::string(s)));
    }
    JsonObject& set(const std::string& key, const LVString16& s) {
        return set(key, JsonValue::string(s));
    }
    JsonObject& set(const std::string& key, int64_t n) { return set(key, JsonValue::number(n)); }
    JsonObject& set(const std::string& key, int n) { return set(key, JsonValue::number(n)); }
    JsonObject& set(const std::string& key, bool b) { return set(key, JsonValue::boolean(b)); }
    bool has(const std::string& key) const;
    // {"key":value,...}
    std::string json() const;
    JsonValue value() const { return JsonValue::raw(json()); }

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace cli
