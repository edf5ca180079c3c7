/*
 * Checks that Exception keeps its message and returns it from what(), that ClassName gives the
 * dynamic class even through a base reference, and that Abort throws EAbort.
 */
#include "Exception.h"

#include <gtest/gtest.h>

TEST(Exception, CarriesMessageAndReportsItsExactClassName) {
    const Exception plain("boom");
    EXPECT_EQ(plain.Message(), "boom");
    EXPECT_STREQ(plain.what(), "boom");
    EXPECT_STREQ(plain.ClassName(), "Exception");

    const EAbort abort;
    const Exception& asBase = abort;
    EXPECT_STREQ(asBase.ClassName(), "EAbort");
    EXPECT_EQ(asBase.Message(), "");
}

TEST(Exception, AbortThrowsTheSilentAbort) {
    EXPECT_THROW(Abort(), EAbort);
}
