#include "Offload/Destinations/DestinationTypes.h"

#include <gtest/gtest.h>

TEST(DestinationTypes, OnlyTheThreeRawTextsNameAKind)
{
    EXPECT_EQ(destinationTypeFromRaw("external"), DestinationType::externalVolume);
    EXPECT_EQ(destinationTypeFromRaw("s3"), DestinationType::s3);
    EXPECT_EQ(destinationTypeFromRaw("sftp"), DestinationType::sftp);
    for (const char* other : {"External", "S3", "", "externalVolume", " sftp"}) {
        EXPECT_EQ(destinationTypeFromRaw(other), std::nullopt) << other;
    }
}
