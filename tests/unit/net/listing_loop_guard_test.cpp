// Reading the listing calls libnfs sends, and telling a listing that goes round in a circle
// from listings that ask for the same pages side by side.
#include "net/listing_loop_guard.h"

#include "recorded_readdirplus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using recorded::readdir_call;
using Bytes = std::vector<uint8_t>;

TEST(ListingPageCall, ReadsDirectoryAndCookieOfTheRecordedCall) {
    Bytes call = readdir_call(0x0102030405060708);
    std::optional<ListingPageCall> page = listing_page_call(call.data(), call.size());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->procedure, 17u);
    EXPECT_EQ(page->cookie, 0x0102030405060708u);
    EXPECT_EQ(page->directory,
              std::string(reinterpret_cast<const char*>(call.data()) + recorded::HANDLE_AT,
                          recorded::HANDLE_LENGTH));
    Bytes plain = readdir_call(5, 16);
    page = listing_page_call(plain.data(), plain.size());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->procedure, 16u);
    EXPECT_EQ(page->cookie, 5u);
}

TEST(ListingPageCall, AnythingElseIsNoListingPage) {
    auto changed = [](size_t at, uint8_t value) {
        Bytes call = readdir_call(9);
        call[at] = value;
        return call;
    };
    struct Case {
        const char* what;
        Bytes call;
    } cases[] = {
        {"a READ", readdir_call(9, 6)},
        {"a reply", changed(7, 1)},
        {"another program", changed(15, 0xa5)}, // 100005, MOUNT
        {"NFSv4", changed(19, 4)},
        {"credentials beyond RPC's limit", changed(30, 0x02)}, // 28 + 512 bytes
        {"a handle beyond NFSv3's 64 bytes", changed(71, 65)},
        {"a handle that runs past the message", changed(71, 60)},
    };
    for (const Case& k : cases)
        EXPECT_FALSE(listing_page_call(k.call.data(), k.call.size())) << k.what;
    Bytes call = readdir_call(9);
    for (size_t cut : {size_t(0), size_t(23), size_t(68), recorded::COOKIE_AT + 7})
        EXPECT_FALSE(listing_page_call(call.data(), cut)) << "cut at " << cut;
    EXPECT_TRUE(listing_page_call(call.data(), recorded::COOKIE_AT + 8));
}

// Sends the pages asked for through the guard; the index of the first it calls a repeat, or
// -1.
int first_repeat(ListingLoopGuard& guard, const std::vector<Bytes>& calls) {
    for (size_t i = 0; i < calls.size(); ++i)
        if (guard.repeats(calls[i].data(), calls[i].size())) return int(i);
    return -1;
}

TEST(ListingLoopGuard, APositionAskedForAgainInOneListingIsALoop) {
    ListingLoopGuard guard;
    guard.listing_started();
    // An empty page without its end mark: the library asks for cookie 0 again.
    EXPECT_EQ(first_repeat(guard, {readdir_call(0), readdir_call(512), readdir_call(0)}), 2);
}

TEST(ListingLoopGuard, ListingsSideBySideAskForEachPageOnceEach) {
    ListingLoopGuard guard;
    for (int i = 0; i < 3; ++i)
        guard.listing_started();
    std::vector<Bytes> pages;
    for (int listing = 0; listing < 3; ++listing)
        for (uint64_t cookie : {0, 300, 600})
            pages.push_back(readdir_call(cookie));
    EXPECT_EQ(first_repeat(guard, pages), -1);
    EXPECT_EQ(first_repeat(guard, {readdir_call(300)}), 0) << "a fourth time from three";
}

TEST(ListingLoopGuard, ListingsThatFollowEachOtherStartAfresh) {
    ListingLoopGuard guard;
    guard.listing_started();
    EXPECT_EQ(first_repeat(guard, {readdir_call(0), readdir_call(300)}), -1);
    guard.listing_ended();
    guard.listing_started();
    EXPECT_EQ(first_repeat(guard, {readdir_call(0), readdir_call(300)}), -1);

    // One listing that stays while others come and go: each newcomer may ask once more.
    guard.listing_started();
    EXPECT_EQ(first_repeat(guard, {readdir_call(0)}), -1);
    guard.listing_ended();
    guard.listing_started();
    EXPECT_EQ(first_repeat(guard, {readdir_call(0)}), -1);
    EXPECT_EQ(first_repeat(guard, {readdir_call(0)}), 0);
}

TEST(ListingLoopGuard, TheFallbackToReaddirAndANewConnectionAreNoRepeat) {
    ListingLoopGuard guard;
    guard.listing_started();
    // A server without READDIRPLUS: the same listing asks for cookie 0 again with READDIR.
    EXPECT_EQ(first_repeat(guard, {readdir_call(0, 17), readdir_call(0, 16)}), -1);
    // The library sends what it had queued again on a new connection.
    guard.restart();
    EXPECT_EQ(first_repeat(guard, {readdir_call(0, 16)}), -1);
    EXPECT_EQ(first_repeat(guard, {readdir_call(0, 16)}), 0);
}

} // namespace
