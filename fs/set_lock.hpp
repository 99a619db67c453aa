#pragma once
// The lock of a project directory that makes a set of files one commit and
// one read: a save holds it exclusively from the first rename of its commit
// to the last, a read of an entity spanning several files holds it shared
// across them, so a reader sees one save's set whole and the last of several
// writers wins whole. It is flock(2) on the directory itself: nothing needs
// creating (a read-only project directory reads as before) and nothing
// appears among the files the walk indexes.
//
// Holds nest within a thread: a read inside a read, or inside a save, of the
// same directory (through any FileSystem) takes no second lock; a shared hold
// asked to become exclusive converts the lock while it is in force. Threads
// take descriptors of their own, so they exclude each other as processes do.

#include <cstdint>
#include <filesystem>

#include "core/error.hpp"
#include "fs/lock_wait.hpp"

namespace vostrel::fs {

enum class SetAccess : unsigned char { read, write };

// A hold of a project directory's lock; released when destroyed, on the
// thread that took it. One made by default holds nothing.
class SetHold {
public:
    SetHold() = default;
    SetHold(SetHold&& other) noexcept;
    SetHold& operator=(SetHold&& other) noexcept;
    SetHold(const SetHold&) = delete;
    SetHold& operator=(const SetHold&) = delete;
    ~SetHold();

    bool held() const noexcept { return entry_ != nullptr; }

    struct Entry;

private:
    friend Result<SetHold> hold_set(const std::filesystem::path&, SetAccess, detail::WaitPolicy);
    SetHold(Entry* entry, bool converted) noexcept : entry_(entry), converted_(converted) {}
    void release() noexcept;

    Entry* entry_ = nullptr;
    bool converted_ = false;  // this hold made a shared lock exclusive, and gives it back shared
};

// Takes the lock of the project directory `root`, waiting a bounded while
// for another writer or reader (detail::lock_wait_limit()), then refused
// with IoError naming the directory.
Result<SetHold> hold_set(const std::filesystem::path& root, SetAccess access, detail::WaitPolicy policy);

}  // namespace vostrel::fs
