#pragma once

// JSON that carries file names byte for byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

namespace calvoro {

// JSON whose strings may hold bytes that are not UTF-8, as file names can: each such byte is
// written as a lone low-surrogate escape, \udc80 to \udcff, and that escape reads back as the
// byte. Everything else is the usual JSON. Writing never throws.
std::string dumpJSON(const nlohmann::ordered_json& value, int indent = -1);
// Nothing when text is not one JSON value (or nests deeper than maxDepth); a lone surrogate
// outside \udc80 to \udcff names no byte and is refused too.
std::optional<nlohmann::ordered_json> parseJSON(std::string_view text, int maxDepth = 256);

// Fills an object member by member in time linear in their number: the library's own insertion
// into an ordered object looks every key up from the first, which makes a reader of many keys
// quadratic. A repeated key keeps its first place and takes the last value, as the library's does.
class JSONObjectFiller {
public:
    // object must hold an object, and is filled only through this filler while it lives.
    explicit JSONObjectFiller(nlohmann::ordered_json& object);
    // The value under key: the one there, or a new null one at the end.
    nlohmann::ordered_json& slot(std::string key);

private:
    nlohmann::ordered_json::object_t* members_;
    std::unordered_multimap<size_t, size_t> byHash_;  // member positions by key hash, once there are many
};

}  // namespace calvoro
