#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    // Run under the environment's locale, as the program does once its
    // toolkit has started, so that a locale with a decimal comma is felt.
    std::setlocale(LC_ALL, "");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
