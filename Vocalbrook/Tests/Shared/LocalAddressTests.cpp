#include "Vocalbrook/Shared/LocalAddress.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LocalAddress, AHostIsLocalWhenTheResolverReadsItAsLoopback)
{
    struct Case {
        std::string host;
        bool local;
    };
    const Case cases[] = {
        {"localhost", true},
        {"LocalHost", true},
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        // Shortened, decimal, hex and octal spellings go where the resolver sends them.
        {"127.1", true},
        {"127.0.0", true},
        {"2130706433", true},
        {"0x7f.1", true},
        {"0x7f000001", true},
        {"0177.0.0.1", true},
        {"127.000.000.001", true},
        {"0127.0.0.1", false},  // octal 0127 is 87
        {"127.0.0.256", false},
        {"127.0.0.08", false},  // not a number in any base: a name
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"::ffff:127.0.0.1", true},  // IPv4 loopback in IPv6 form
        {"::2", false},
        {"::ffff:128.0.0.1", false},
        {"128.0.0.1", false},
        {"0.0.0.0", false},
        {"192.168.1.10", false},
        // Names are never local: they may resolve anywhere later.
        {"127.example.com", false},
        {"localhost.", false},
        {"localhost.example", false},
        {"127.0.0.1.", false},
        {" 127.0.0.1", false},
        {"[::1]", false},
        {"", false},
        {std::string("127.0.0.1\0.example.com", 22), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vocalbrook::isLocalHost(c.host), c.local) << '"' << c.host << '"';
    }
}

}  // namespace
