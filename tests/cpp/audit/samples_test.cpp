// The real client files of this machine audit clean through a project
// directory: the model with its view, the texture, and the world object with
// its group, the map description, and the terrain tile under that map's
// alpha-map depth (a stable second write). The view and the table report why
// they are not round-tripped on their own.
#include <string>

#include <gtest/gtest.h>

#include "clients.hpp"
#include "tests/support/samples.hpp"

namespace vostrel::audit_test {
namespace {

using audit::RoundtripReport;

TEST(RealFiles, AuditCleanThroughAProjectDirectory) {
    if (!vostrel::testing::samples_root()) GTEST_SKIP() << "VOSTREL_SAMPLES is not set";
    Client& client = Client::of(versions::wotlk);
    const struct {
        std::string sample, path;
    } files[] = {
        {"3.3.5/Rabbit.m2", "creature\\rabbit\\rabbit.m2"},
        {"3.3.5/Rabbit00.skin", "creature\\rabbit\\rabbit00.skin"},
        {"3.3.5/RabbitSkin.blp", "creature\\rabbit\\rabbitskin.blp"},
        {"3.3.5/trolltent.wmo", "world\\wmo\\trolltent.wmo"},
        {"3.3.5/trolltent_000.wmo", "world\\wmo\\trolltent_000.wmo"},
        {"3.3.5/Azeroth.wdt", "world\\maps\\azeroth\\azeroth.wdt"},
        {"3.3.5/Azeroth_38_46.adt", "world\\maps\\azeroth\\azeroth_38_46.adt"},
        {"3.3.5/Sample.dbc", "dbfilesclient\\sample.dbc"},
    };
    for (const auto& f : files) {
        const Bytes bytes = vostrel::testing::load_sample(f.sample);
        ASSERT_FALSE(bytes.empty()) << f.sample;
        client.add(f.path, bytes);
    }
    const struct {
        std::string path;
        RoundtripReport expected;
    } cases[] = {
        {"Creature/Rabbit/Rabbit.m2", {}},
        {"Creature/Rabbit/RabbitSkin.blp", {}},
        {"World/wmo/TrollTent.wmo", {}},
        {"world\\wmo\\trolltent_000.wmo", {true, "skipped:wmo-group", "", {}}},
        {"creature\\rabbit\\rabbit00.skin", {true, "skipped:unknown-format", "", {}}},
        {"dbfilesclient\\sample.dbc", {true, "skipped:unknown-format", "", {}}},
        {"World/Maps/Azeroth/Azeroth.wdt", {}},
        {"World/Maps/Azeroth/Azeroth_38_46.adt", {}},
    };
    for (const auto& c : cases) {
        const RoundtripReport report = client.audit(c.path);
        EXPECT_EQ(report, c.expected) << c.path << ": " << describe(report);
    }
}

}  // namespace
}  // namespace vostrel::audit_test
