/*
 * Escapes text for HTML content, either appending to a caller's string or returning a new string
 * built the same way.
 */
#include "converters/document/pages/text_pages.h"

namespace calvoro::DocumentConverter {

void appendHTMLEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    // An eighth extra is reserved for escapes; text needing more simply grows the string.
    out.reserve(text.size() + text.size() / 8);
    appendHTMLEscaped(out, text);
    return out;
}

}  // namespace calvoro::DocumentConverter
