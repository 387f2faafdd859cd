/*
 * Checks how Error values behave: an empty one converts to false, wrapping puts context in front
 * of the text, and is() searches the wrapped chain for a shared error. The API part checks that
 * status and message survive wrapping, and which statuses are retried.
 */
#include <gtest/gtest.h>

#include "base/error.h"

namespace bv {

TEST(Error, EmptyIsSuccessAndSharedValuesKeepTheirTexts) {
  EXPECT_FALSE(Error());
  EXPECT_EQ(errNoInternet.text(), "no internet connection");
  EXPECT_EQ(errNotConnected.text(), "this computer is not connected");
  EXPECT_EQ(errStorageFull.text(), "storage limit reached");
}

TEST(Error, IsLooksThroughTheWholeChainByIdentity) {
  // The outer wrap ends up first in the text, so the last context added is the first one read.
  Error twice = wrap(wrap(errStorageFull, "upload"), "photo a.jpg");
  EXPECT_EQ(twice.text(), "photo a.jpg: upload: storage limit reached");
  EXPECT_TRUE(is(twice, errStorageFull));
  EXPECT_FALSE(is(twice, errNoInternet));
  // Same text, other identity.
  EXPECT_FALSE(is(Error("storage limit reached"), errStorageFull));
  EXPECT_FALSE(is(Error(), errStorageFull));
}

TEST(Error, APIErrorCarriesStatusAndMessageThroughWrapping) {
  Error e = wrap(Error::api(404, "Gallery not found"), "prepare");
  ASSERT_NE(e.apiError(), nullptr);
  EXPECT_EQ(e.apiError()->Status, 404);
  EXPECT_EQ(e.apiError()->Msg, "Gallery not found");
  EXPECT_EQ(Error::api(404, "Gallery not found").text(), "Gallery not found");
  EXPECT_EQ(Error("plain").apiError(), nullptr);
}

// 408 and -1 are not retried, although 0, 409, 410, 429 and the 5xx samples are.
TEST(Error, RetryByStatus) {
  struct Case {
    int64_t status;
    bool retry;
  } cases[] = {{0, true},    {409, true},  {410, true},  {429, true},  {500, true},
               {503, true},  {599, true},  {400, false}, {401, false}, {402, false},
               {403, false}, {404, false}, {408, false}, {422, false}, {-1, false}};
  for (auto c : cases) EXPECT_EQ((APIError{c.status, ""}.Retry()), c.retry) << c.status;
}

}  // namespace bv
