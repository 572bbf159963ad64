// Long work cut into time-limited slices on the one thread: the work runs on
// a stack of its own and pauses at checkpoints it passes (a document writer
// passes one at every element it closes); each run() goes on until the
// first checkpoint after its time limit. The program stays single-threaded:
// nothing runs unless run() is called.
//
//   Coroutine read([&] { parseTheRest(); });
//   while (!read.run(TimeLimit(15))) handleInput();
//
// A coroutine is finished before it is destroyed: cancel() makes every
// later checkpoint report true, and the work is expected to stop soon after
// (the destructor runs it to its end).
#pragma once

#include <cstddef>
#include <functional>

class TimeLimit;

class Coroutine {
public:
    explicit Coroutine(std::function<void()> body, size_t stackBytes = kDefaultStack);
    ~Coroutine();
    Coroutine(const Coroutine&) = delete;
    Coroutine& operator=(const Coroutine&) = delete;

    static constexpr size_t kDefaultStack = size_t(8) << 20;

    // Runs the body until a checkpoint past limit (or to its end when limit
    // is infinite); true once the body has returned. Not from inside a
    // coroutine: there it runs the body to its end at once.
    bool run(const TimeLimit& limit);
    bool finished() const { return finished_; }
    // Later checkpoints report true: the work should stop.
    void cancel() { cancelled_ = true; }

    // Called by long work at places where it may pause: outside a coroutine
    // it only returns false; inside one it pauses when the slice's time is
    // up. True when the coroutine was cancelled.
    static bool checkpoint();

private:
    struct Impl;
    static void entry(unsigned lo, unsigned hi);
    void pause();

    std::function<void()> body_;
    Impl* impl_ = nullptr;
    const TimeLimit* limit_ = nullptr;
    unsigned calls_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool failed_ = false;  // no stack: the body runs directly
};
