/*
 * Runs a body on a stack of its own, mapped with mmap, and switches to it with ucontext. run()
 * swaps from the caller into that stack; checkpoint(), called from inside the body, counts its
 * calls and looks at the time limit on every sixteenth one, then swaps back to the caller when
 * time is up. g_current names the running coroutine, so checkpoint() can find it and a nested
 * run() falls back to a direct call. When no stack can be mapped, the first run() calls the body
 * directly to its end. Under the address sanitizer each swap is wrapped in a matched start/finish
 * pair of fiber calls.
 */
#include "foundation/coroutine.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/log.h"
#include "foundation/timelimit.h"

// The address sanitizer keeps its own record of which stack is running; it is
// told of every switch.
#if defined(__SANITIZE_ADDRESS__)
#define VELLUMO_FIBER_ANNOTATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELLUMO_FIBER_ANNOTATIONS 1
#endif
#endif
#ifdef VELLUMO_FIBER_ANNOTATIONS
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

Coroutine* g_current = nullptr;  // the coroutine whose body is running

// Checkpoints between two looks at the clock.
constexpr unsigned kClockEvery = 16;

}  // namespace

// caller is the context that run() resumes when the body pauses or ends; callerBottom and
// callerSize record the caller's stack for the sanitizer.
struct Coroutine::Impl {
    ucontext_t caller{};
    ucontext_t own{};
    void* mapping = nullptr;
    size_t mapped = 0;
    size_t guard = 0;
    void* fakeStack = nullptr;
    const void* callerBottom = nullptr;
    size_t callerSize = 0;

    // The usable stack starts just above the guard page at the low end of the mapping.
    void* stackBottom() const { return static_cast<char*>(mapping) + guard; }
    size_t stackSize() const { return mapped - guard; }
};

Coroutine::Coroutine(std::function<void()> body, size_t stackBytes) : body_(std::move(body)) {
    long page = sysconf(_SC_PAGESIZE);
    size_t p = page > 0 ? static_cast<size_t>(page) : 4096;
    // Rounds up to whole pages and adds one page for the guard: with 4096-byte pages, 5000 bytes
    // maps 8192 + 4096 = 12288.
    size_t size = (stackBytes + p - 1) / p * p + p;
    void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (m == MAP_FAILED) {
        LOG_WARN("coroutine: no stack (%zu bytes); the work runs at once", size);
        failed_ = true;
        return;
    }
    // The lowest page faults: a stack overflow stops the program rather
    // than writing over other memory.
    if (mprotect(m, p, PROT_NONE) != 0) LOG_WARN("coroutine: the stack has no guard page");
    impl_ = new Impl;
    impl_->mapping = m;
    impl_->mapped = size;
    impl_->guard = p;
}

Coroutine::~Coroutine() {
    // Resumes a paused body once more with its checkpoints reporting true, so it can return before
    // its stack is unmapped.
    if (started_ && !finished_ && !failed_) {
        cancel();
        run(TimeLimit());
    }
    if (impl_) {
        munmap(impl_->mapping, impl_->mapped);
        delete impl_;
    }
}

bool Coroutine::run(const TimeLimit& limit) {
    if (finished_) return true;
    if (failed_ || g_current) {
        // Without a stack of its own (or from inside another coroutine) the
        // body runs whole, once.
        if (started_) return false;
        started_ = true;
        body_();
        finished_ = true;
        return true;
    }
    limit_ = &limit;
    calls_ = 0;
    if (!started_) {
        started_ = true;
        getcontext(&impl_->own);
        impl_->own.uc_stack.ss_sp = impl_->stackBottom();
        impl_->own.uc_stack.ss_size = impl_->stackSize();
        impl_->own.uc_link = nullptr;
        // makecontext passes only int arguments, so the pointer goes as two 32-bit halves that
        // entry() joins again.
        auto self = reinterpret_cast<uintptr_t>(this);
        makecontext(&impl_->own, reinterpret_cast<void (*)()>(&Coroutine::entry), 2,
                    static_cast<unsigned>(self & 0xFFFFFFFFu),
                    static_cast<unsigned>(static_cast<uint64_t>(self) >> 32));
    }
    // Set before the swap so checkpoints inside the body find this coroutine.
    g_current = this;
#ifdef VELLUMO_FIBER_ANNOTATIONS
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, impl_->stackBottom(), impl_->stackSize());
#endif
    swapcontext(&impl_->caller, &impl_->own);
#ifdef VELLUMO_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    g_current = nullptr;
    // The limit belongs to this call only; a later run() sets a new one.
    limit_ = nullptr;
    return finished_;
}

void Coroutine::entry(unsigned lo, unsigned hi) {
    auto* self = reinterpret_cast<Coroutine*>((static_cast<uint64_t>(hi) << 32) | lo);
#ifdef VELLUMO_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(nullptr, &self->impl_->callerBottom, &self->impl_->callerSize);
#endif
    self->body_();
    self->finished_ = true;
#ifdef VELLUMO_FIBER_ANNOTATIONS
    // The stack is left for good.
    __sanitizer_start_switch_fiber(nullptr, self->impl_->callerBottom, self->impl_->callerSize);
#endif
    // uc_link is null, so returning from entry would end the thread; the caller's context is
    // restored explicitly instead.
    setcontext(&self->impl_->caller);
}

void Coroutine::pause() {
#ifdef VELLUMO_FIBER_ANNOTATIONS
    __sanitizer_start_switch_fiber(&impl_->fakeStack, impl_->callerBottom, impl_->callerSize);
#endif
    swapcontext(&impl_->own, &impl_->caller);
#ifdef VELLUMO_FIBER_ANNOTATIONS
    __sanitizer_finish_switch_fiber(impl_->fakeStack, &impl_->callerBottom, &impl_->callerSize);
#endif
}

bool Coroutine::checkpoint() {
    Coroutine* c = g_current;
    if (!c || c->failed_) return false;
    // Once cancelled, it reports true at once without pausing, so the work can unwind quickly.
    if (c->cancelled_) return true;
    // calls_ restarts at 0 on each run(), so the clock is read on the 16th, 32nd and later
    // checkpoints of that run.
    if (++c->calls_ % kClockEvery != 0) return false;
    if (c->limit_ && c->limit_->expired()) c->pause();
    return c->cancelled_;
}
