// RCDATA resources of the running program, as Velmora carries Updrax.

#include <gtest/gtest.h>

#include "platform/RawDataResource.h"
#include "support/TestSupport.h"

namespace velmora::platform {
namespace {

TEST(Win32RawDataResource, FindsTheBytesByNameInAnyCase) {
    const std::string expected = velmora::test::ReadFileBytes(velmora::test::DataFile("win32/rawdata.bin"));
    for (const char16_t* name : {u"UPDRAX", u"updrax", u"UpDrAx"}) {
        const auto bytes = FindRawDataResource(name);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(std::string(*bytes), expected);
    }
    EXPECT_FALSE(FindRawDataResource(u"MISSING"));
    EXPECT_FALSE(FindRawDataResource(u""));
}

} // namespace
} // namespace velmora::platform
