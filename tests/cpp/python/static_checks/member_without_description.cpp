// A shown member whose class has no description does not compile.
#include "python/tarsel/class.hpp"

namespace {
struct Undescribed {
    int value{};
};
struct Holder {
    Undescribed inner;
    static constexpr auto description() {
        VOSTREL_SELF(Holder);
        return vostrel::describe::type<vostrel_self>("Holder").fields(VOSTREL_FIELD(inner));
    }
};
}  // namespace

void bind_holder(nanobind::handle cls) { tarsel::populate_class<Holder>(cls); }
