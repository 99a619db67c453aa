/*
 * Builds docstrings by appending sections to one string, each set off from earlier text by a blank
 * line. A section with nothing to say is left out, so undocumented input gives an empty string.
 * Continuation lines are indented to stay inside their entry.
 */
#include "python/tarsel/docstring.hpp"

namespace tarsel {
namespace {

// "a" and "a\n" both become "a\n\n"; empty output stays empty, so no docstring opens with blank
// lines.
void close_paragraph(std::string& out) {
    if (out.empty()) return;
    if (out.back() != '\n') out += '\n';
    out += '\n';
}

void append_indented(std::string& out, std::string_view text, std::size_t indent) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        // A newline that ends the text gets no indent, which would leave trailing spaces.
        if (text[i] == '\n' && i + 1 < text.size()) out.append(indent, ' ');
    }
}

}  // namespace

std::string function_docstring(const FunctionDoc& doc) {
    std::string out(doc.summary.view());
    bool any_documented = false;
    // One documented parameter is enough to open the section; those without a text are then
    // skipped.
    for (const auto& p : doc.params) any_documented = any_documented || p.second.present();
    if (any_documented) {
        close_paragraph(out);
        out += "Args:\n";
        for (const auto& [name, text] : doc.params) {
            if (!text.present()) continue;
            out += "    ";
            out += name.present() ? name.view() : std::string_view("?");
            out += ": ";
            append_indented(out, text.view(), 8);
            out += '\n';
        }
    }
    if (doc.returns.present()) {
        close_paragraph(out);
        out += "Returns:\n    ";
        append_indented(out, doc.returns.view(), 4);
    }
    return out;
}

std::string class_docstring(const ClassDoc& doc) {
    std::string out;
    if (doc.summary.present() && doc.summary.size != 0) {
        out = doc.summary.view();
        if (doc.attributes.empty()) return out;
        close_paragraph(out);
    } else if (doc.attributes.empty()) {
        return out;
    }
    out += "Attributes:\n";
    for (const auto& [name, text] : doc.attributes) {
        out += "    ";
        out += name;
        out += ": ";
        append_indented(out, text.view(), 8);
        out += '\n';
    }
    return out;
}

}  // namespace tarsel
