/*
 * Holds a short list of images, at most one for a directory: put forgets the directory's old image
 * before adding the new one, which lets find stop at the first match.
 */
#include "objects/database_images.h"

#include "net/nfs_handles.h"

#include <algorithm>
#include <new>

// The file id catches a replacement whose size and times happen to agree.
bool same_database(const nfs_stat_64& a, const nfs_stat_64& b) {
    return a.nfs_ino == b.nfs_ino && same_wcc_times(a, b);
}

DatabaseImage* DatabaseImages::find(std::string_view dir, const nfs_stat_64& attrs, int64_t now_us,
                                    bool keep) {
    auto at = std::find_if(images_.begin(), images_.end(),
                           [&](const DatabaseImage& image) { return image.dir == dir; });
    if (at == images_.end()) return nullptr;
    // A clock set back makes the image as old as it could be.
    const int64_t age = now_us - at->read_at_us;
    if (age >= 0 && age < TRUST_US && same_database(at->attrs, attrs)) return &*at;
    if (!keep) images_.erase(at);
    return nullptr;
}

void DatabaseImages::put(DatabaseImage image) {
    // Done before the count, so that renewing one directory's image in a full table frees its own
    // slot and does not push out the other.
    forget(image.dir);
    try {
        if (images_.size() >= SLOTS) {
            auto oldest = std::min_element(images_.begin(), images_.end(),
                                           [](const DatabaseImage& a, const DatabaseImage& b) {
                                               return a.read_at_us < b.read_at_us;
                                           });
            images_.erase(oldest);
        }
        images_.push_back(std::move(image));
    } catch (const std::bad_alloc&) {
        // Not kept: the next write-back reads the database.
    }
}

void DatabaseImages::forget(std::string_view dir) {
    images_.erase(std::remove_if(images_.begin(), images_.end(),
                                 [&](const DatabaseImage& image) { return image.dir == dir; }),
                  images_.end());
}
