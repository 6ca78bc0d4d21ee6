// Two versions from an update feed, split at the first newline: the release's and the running one's.
#include "FuzzSupport.h"

#include "Updates/UpdateState.h"

fuzz::Seeds fuzz::seeds()
{
    return {
        {"release", "1.10.0\n1.9.5"},
        {"prerelease", "2.0.0-beta.10\n2.0.0-beta.2"},
        {"not-a-version", "1.8\n?"},
        {"huge-major", "99999999999999999999.0.0\n1.0.0-rc.1"},
    };
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    const std::size_t newline = text.find('\n');
    const std::string_view a = text.substr(0, newline);
    const std::string_view b = newline == std::string_view::npos ? std::string_view {} : text.substr(newline + 1);
    (void)UpdateVersions::major(a);
    (void)UpdateVersions::isPrerelease(a);
    const int forward = UpdateVersions::compare(a, b);
    const int backward = UpdateVersions::compare(b, a);
    if ((forward < 0) != (backward > 0) || (forward == 0) != (backward == 0)) fuzz::fail("version order is not antisymmetric");
    if (UpdateVersions::compare(a, a) != 0) fuzz::fail("a version does not equal itself");
    return 0;
}
