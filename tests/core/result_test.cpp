/*
 * Exercises Result, which holds either a value or an AppError, and TRY, which takes out the value
 * or returns the error from the enclosing function. The helpers call one another through TRY, so
 * the tests can see an error arrive unchanged one level up, also for void, move-only and bool
 * results.
 */
#include "result.hpp"

#include "support/test_support.hpp"

#include <memory>

using kelvarin::AppError;
using kelvarin::Result;

namespace {

Result<int> parse_digit(char c)
{
    if (c < '0' || c > '9')
        return AppError::other(std::string("不是数字:") + c);
    return c - '0';
}

Result<int> sum_digits(std::string_view text)
{
    int sum = 0;
    // For "1x3" the loop ends at x, and the 3 is not looked at.
    for (char c : text)
        sum += TRY(parse_digit(c));
    return sum;
}

Result<void> require_even(int n)
{
    if (n % 2)
        return AppError::other("奇数");
    return {};
}

Result<std::unique_ptr<int>> boxed(int n)
{
    TRY(require_even(n));
    return std::make_unique<int>(n);
}

TEST(Result, TryReturnsTheFirstError)
{
    EXPECT_EQ(*sum_digits("123"), 6);
    EXPECT_ERROR_TEXT(sum_digits("1x3"), "不是数字:x");
}

TEST(Result, VoidAndMoveOnlyValues)
{
    EXPECT_OK(require_even(2));
    EXPECT_ERROR_TEXT(boxed(3), "奇数");
    auto r = boxed(4);
    ASSERT_OK(r);
    EXPECT_EQ(*r.release_value(), 4);
}

// A Result<bool> converts to bool: copying or passing on a non-const one must keep its error,
// not turn it into the value `false`.
Result<bool> checked_flag(Result<bool>& stored)
{
    auto copy = stored;
    TRY(copy);
    return stored;
}

TEST(Result, ACopiedResultOfBoolKeepsItsError)
{
    Result<bool> failed = AppError::other("检查失败");
    EXPECT_ERROR_TEXT(checked_flag(failed), "检查失败");
    // A success whose value is false, to be told apart from a failure.
    Result<bool> passed = false;
    auto r = checked_flag(passed);
    ASSERT_OK(r);
    EXPECT_FALSE(*r);
}

}  // namespace
