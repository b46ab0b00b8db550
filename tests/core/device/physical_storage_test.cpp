/*
 * Tests how a disk is judged to be real hardware from two optional texts, its bus and a
 * physical-or-virtual verdict. An image or virtual disk is refused outright, and a disk passes
 * only when a known bus or a physical verdict speaks for it.
 */
#include "core/device/physical_storage.hpp"

#include "support/test_support.hpp"

using namespace kelvarin;
using namespace kelvarin::core::device;

namespace {

TEST(PhysicalStorage, KnownBusesAreComparedTrimmedAndCaseInsensitively)
{
    for (auto bus : {"USB", " usb ", "Secure Digital", "PCI-Express", "Apple Fabric", "nvme", "SATA", "sd"})
        EXPECT_TRUE(is_known_physical_bus(bus)) << bus;
    // Names are matched whole, so "usb3" is unknown although it begins with "usb", and blanks trim
    // down to nothing.
    for (auto bus : {"", "  ", "Disk Image", "Virtual Interface", "usb3", "RAM"})
        EXPECT_FALSE(is_known_physical_bus(bus)) << bus;
}

TEST(PhysicalStorage, ImagesAndVirtualDisksAreRefusedAndOnlyProofPasses)
{
    constexpr auto kRefused = "磁盘镜像或虚拟磁盘不能作为独立物理副本";
    constexpr auto kUnproven = "系统未能证明目标背后存在实体存储设备";
    struct Case {
        std::optional<std::string> bus;
        std::optional<std::string> verdict;
        const char* error;   // "" = proven
    };
    // A virtual verdict outweighs even a known bus. "Virtual Interface" without a verdict is
    // merely unproven, unlike "Disk Image", which is refused by its name.
    const Case cases[] = {
        {"Disk Image", "Physical", kRefused},     // the image wins over the verdict
        {" disk image ", std::nullopt, kRefused},
        {"USB", "Virtual", kRefused},
        {"Thing", " physical", ""},               // the verdict is enough with an unknown bus
        {"USB", std::nullopt, ""},
        {std::nullopt, "Unknown", kUnproven},
        {std::nullopt, std::nullopt, kUnproven},
        {"Virtual Interface", std::nullopt, kUnproven},
    };
    for (const auto& c : cases) {
        platform::DiskInfo info;
        info.bus_protocol = c.bus;
        info.virtual_or_physical = c.verdict;
        auto result = validate_physical_storage_info(info);
        EXPECT_EQ(result.is_error() ? result.error().details() : "", c.error) << c.bus.value_or("-") << "/" << c.verdict.value_or("-");
    }
}

}  // namespace
