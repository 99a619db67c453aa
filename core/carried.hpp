#pragma once
// What an element keeps of where it was read, for the owner that must tell
// which of its parts the element belongs to once a script has reordered,
// grown or shrunk its lists. The tag travels with the element's value: every
// copy and move takes it (copy, deepcopy, assigning the element or a view of
// it into another place), a new element has none, and no comparison sees it.

namespace vostrel {

template <class Tag>
struct Carried {
    Tag carried{};
    friend constexpr bool operator==(const Carried&, const Carried&) noexcept { return true; }
};

}  // namespace vostrel
