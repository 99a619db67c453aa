#pragma once
// A localized text of the 1.12.1 to 3.3.5 table formats as a stand-alone value:
// one string per language slot in the client's column order plus the trailing
// flags word. 8 slots serve the 1.12.1 layout, 16 the 2.4.3 and 3.3.5 layouts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/describe.hpp"
#include "core/error.hpp"
#include "core/version.hpp"

namespace vostrel::db {

// The slot a locale takes in a LocString of N slots; -1 when it has none.
// Slot order: enUS, koKR, frFR, deDE, zhCN, zhTW, esES, esMX, then (16 slots)
// ruRU, an unnamed slot, ptBR, itIT; enGB shares the enUS slot.
constexpr int locstring_slot(Locale locale, std::size_t slots) noexcept {
    constexpr std::array<int, locale_count> slot16{0, 0, 3, 2, 8, 6, 7, 1, 4, 5, 10, 11};
    const auto i = static_cast<std::size_t>(locale);
    if (i >= locale_count) return -1;
    const int s = slot16[i];
    return static_cast<std::size_t>(s) < slots ? s : -1;
}

template <std::size_t N>
struct LocString {
    static_assert(N == 8 || N == 16);

    std::array<std::string, N> values{};
    std::uint32_t flags{0};

    // The locale's slot; empty when this form has no slot for it.
    std::string_view at(Locale locale) const noexcept {
        const int s = locstring_slot(locale, N);
        return s < 0 ? std::string_view{} : std::string_view{values[static_cast<std::size_t>(s)]};
    }

    Result<void> set(Locale locale, std::string_view value) {
        const int s = locstring_slot(locale, N);
        if (s < 0)
            return fail(ErrorCode::NotSupported, "locale {} has no langstringref slot in this client era",
                        static_cast<std::size_t>(locale) < locale_count ? locale_code(locale) : "<unknown>");
        values[static_cast<std::size_t>(s)].assign(value);
        return {};
    }

    friend bool operator==(const LocString&, const LocString&) = default;

    static constexpr auto description() {
        VOSTREL_SELF(LocString);
        using describe::arg;
        return describe::type<LocString>(
                   {}, "A localized string column of a pre-Cataclysm client database: one string\n"
                       "per language slot in the client's fixed column order, plus the locale\n"
                       "flags field. Use at()/set() to address slots by Locale.")
            .fields(VOSTREL_FIELD(values,
                                  "The language slot values in client column order (0 enUS, 1 koKR, 2 frFR, 3 deDE, "
                                  "4 zhCN, 5 zhTW, 6 esES, 7 esMX, then ruRU/ptBR/itIT for 16-slot eras); empty for "
                                  "languages the file does not carry.",
                                  describe::read_only | describe::has_default),
                    VOSTREL_FIELD(flags,
                                  "The trailing locale flags field; a bitmask the client never reads, preserved "
                                  "verbatim.",
                                  describe::has_default))
            .methods(describe::method<&LocString::at>(
                         "at", "The string stored for a locale; empty when the locale has no slot in this client era.",
                         "the slot value, empty when absent", arg{"locale", "the locale to look up"}),
                     describe::method<&LocString::set>("set", "Store a string in a locale's slot.",
                                                       "nothing; raises when the locale has no slot in this client era",
                                                       arg{"locale", "the locale to write"},
                                                       arg{"value", "the string to store"}));
    }
};

using LocString8 = LocString<8>;
using LocString16 = LocString<16>;

extern template struct LocString<8>;
extern template struct LocString<16>;

}  // namespace vostrel::db
