// A template instantiation bound without a name does not compile.
#include "python/tarsel/class.hpp"

namespace {
template <class T>
struct Box {
    T value{};
    static constexpr auto description() {
        VOSTREL_SELF(Box);
        return vostrel::describe::type<vostrel_self>({}).fields(VOSTREL_FIELD(value));
    }
};
}  // namespace

void bind_box(nanobind::handle scope) { tarsel::create_class<Box<int>>(scope); }
