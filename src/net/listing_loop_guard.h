// Catches a directory listing that goes round in a circle. libnfs 4.0.0 reads a listing page by
// page inside its opendir, each page asked for from the cookie of the last entry of the one
// before, until a page says it is the last (an empty page without that mark asks for cookie 0
// again). A server whose cookies repeat makes that walk endless: nothing of it reaches the
// caller, and no time-out ends it, because every page is answered. The guard reads the READDIR
// and READDIRPLUS calls the library sends: within one listing each (directory, cookie) is asked
// for once, so a position asked for more often than listings were started is a loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

// The page an NFSv3 READDIR or READDIRPLUS call asks for.
struct ListingPageCall {
    uint32_t procedure;    // 16 READDIR, 17 READDIRPLUS
    std::string directory; // the directory's file handle, as sent
    uint64_t cookie;
};

// The page asked for by a CALL message that starts at `call` (xid first); nothing for any
// other call, and for one whose opening is cut short before its cookie.
std::optional<ListingPageCall> listing_page_call(const uint8_t* call, size_t length);

class ListingLoopGuard {
  public:
    // A listing began; the pages it asks for from now on are its own.
    void listing_started();
    void listing_ended();
    bool listings_outstanding() const { return outstanding_ > 0; }
    // The stream starts again (a new connection), and with it the library may send again what
    // it had queued.
    void restart() { start_window(); }

    // Takes one sent CALL's opening bytes; true when it is a page asked for once too often.
    bool repeats(const uint8_t* call, size_t length);

  private:
    // Forgets what was asked. Each listing outstanding now may still ask for every position
    // once more, as may each one started later.
    void start_window();

    // Positions remembered at most; the window starts again beyond (a loop is caught anew).
    static constexpr size_t POSITIONS_MAX = 1 << 16;
    unsigned outstanding_ = 0;
    unsigned started_in_window_ = 0;
    std::unordered_map<std::string, unsigned> asked_; // "procedure cookie handle" → times sent
};
