/*
 * Turns locale codes into Locale values and builds era names, grouping targeted builds by the
 * highest gate each has reached.
 */
#include "core/version.hpp"

namespace vostrel {

std::optional<Locale> parse_locale(std::string_view text) noexcept {
    if (text.size() != 4) return std::nullopt;
    for (std::size_t row = 0; row < locale_table.size(); ++row) {
        if (locale_table[row].code != text) continue;
        // locale_rows maps value to row, so it is searched backwards: "koKR" is row 1, found at
        // value 7.
        for (std::size_t l = 0; l < locale_rows.size(); ++l)
            if (locale_rows[l] == row) return static_cast<Locale>(l);
    }
    return std::nullopt;
}

std::string era_name(ClientVersion v) {
    auto e = to_expansion(v);
    return std::string{expansion_names[e ? static_cast<std::size_t>(*e) : 0]};
}

namespace {
// Gates may come in any order; a version below them all yields the zero version.
ClientVersion gate_of(ClientVersion v, std::span<const ClientVersion> gates) {
    ClientVersion gate{};
    for (const auto& g : gates)
        if (g <= v && gate < g) gate = g;
    return gate;
}
}  // namespace

std::string era_span_name(ClientVersion first, std::span<const ClientVersion> gates,
                          std::span<const ClientVersion> targets) {
    const ClientVersion g = gate_of(first, gates);
    ClientVersion last = first;
    for (const auto& t : targets) {
        if (t < first) continue;
        if (gate_of(t, gates) == g) last = t;
    }
    if (last == first) return era_name(first);
    // With one gate at 3.3.5 and every release targeted, Vanilla gives "VanillaToTbc" and Wotlk
    // "WotlkPlus".
    if (!targets.empty() && last == targets.back()) return era_name(first) + "Plus";
    return era_name(first) + "To" + era_name(last);
}

}  // namespace vostrel
