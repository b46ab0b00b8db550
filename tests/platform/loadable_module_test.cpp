#include "platform/loadable_module.hpp"

#include "support/test_support.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace kelvarin::platform {
namespace {

using testing::read_file;

std::vector<unsigned char> module_bytes()
{
    auto text = read_file(KELVARIN_TEST_MODULE);
    return {text.begin(), text.end()};
}

std::string mapped_names()
{
    std::ifstream maps("/proc/self/maps");
    return {std::istreambuf_iterator<char>(maps), {}};
}

TEST(LoadableModule, LoadsASharedObjectFromItsBytesAndFindsItsExports)
{
    auto bytes = module_bytes();
    auto module = LoadableModule::load("kelvarin-test-answer", bytes);
    ASSERT_OK(module);
    auto answer = module->symbol("kelvarin_test_module_answer");
    ASSERT_OK(answer);
    EXPECT_EQ(reinterpret_cast<double (*)(double)>(*answer)(81.0), 9.0);
    // Mapped from a memory file under its name, which a reader of the maps recognises.
    EXPECT_NE(mapped_names().find("/memfd:kelvarin-test-answer"), std::string::npos);
    EXPECT_ERROR_TEXT(module->symbol("kelvarin_no_such_symbol"), "模块中没有 kelvarin_no_such_symbol");
}

TEST(LoadableModule, RefusesWhatIsNotALoadableModuleWithItsName)
{
    EXPECT_ERROR_TEXT(LoadableModule::load("kelvarin-empty", {}), "模块 kelvarin-empty 未编入本程序");

    // Refused also right after a module was loaded, whose memory file had the next free descriptor.
    ASSERT_OK(LoadableModule::load("kelvarin-test-answer", module_bytes()));
    const std::string text = "not a shared object";
    std::vector<unsigned char> garbage(text.begin(), text.end());
    auto refused = LoadableModule::load("kelvarin-garbage", garbage);
    ASSERT_TRUE(refused.is_error());
    EXPECT_TRUE(refused.error().message().starts_with("无法加载模块 kelvarin-garbage: ")) << refused.error().message();
}

}  // namespace
}  // namespace kelvarin::platform
