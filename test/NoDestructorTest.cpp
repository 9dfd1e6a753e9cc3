#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "common/NoDestructor.h"

namespace {

// Counts how often objects of the type were built and destroyed.
struct Counted {
    static int built;
    static int destroyed;
    Counted() { ++built; }
    ~Counted() { ++destroyed; }
    std::string text = "kept";
};

int Counted::built = 0;
int Counted::destroyed = 0;

// A holder that runs no code at exit cannot be torn down before the statics that still use it.
static_assert(std::is_trivially_destructible<NoDestructor<Counted>>::value,
              "NoDestructor runs code when destroyed");

TEST(NoDestructorTest, BuildsTheObjectOnceAndNeverDestroysIt) {
    Counted::built = 0;
    Counted::destroyed = 0;
    {
        NoDestructor<Counted> holder;
        EXPECT_EQ(Counted::built, 1);
        EXPECT_EQ(&holder.get(), &holder.get());
        EXPECT_EQ(holder.get().text, "kept");
    }
    EXPECT_EQ(Counted::built, 1);
    EXPECT_EQ(Counted::destroyed, 0);
}

TEST(NoDestructorTest, TheObjectLiesInTheHoldersOwnStorage) {
    NoDestructor<Counted> holder;
    const auto* begin = reinterpret_cast<const unsigned char*>(&holder);
    const auto* object = reinterpret_cast<const unsigned char*>(&holder.get());
    EXPECT_GE(object, begin);
    EXPECT_LE(object + sizeof(Counted), begin + sizeof(holder));
}

} // namespace
