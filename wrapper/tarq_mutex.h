// Owner of one host mutex.
#pragma once

#include "zavo_cxx.h"

// One host mutex, made when constructed and released when destroyed.
// Not for the audio thread: locking may block.
class Mutex {
public:
    Mutex() { lx9::zavo::systhread_mutex_new(&mutex_, 0); }
    ~Mutex()
    {
        if (mutex_) lx9::zavo::systhread_mutex_free(mutex_);
    }
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // [main, scheduler]
    void lock() { lx9::zavo::systhread_mutex_lock(mutex_); }
    void unlock() { lx9::zavo::systhread_mutex_unlock(mutex_); }

private:
    lx9::zavo::systhread_mutex mutex_ = nullptr;
};

// Holds a Mutex for one scope.
class MutexLock {
public:
    explicit MutexLock(Mutex& m) : m_(m) { m_.lock(); }
    ~MutexLock() { m_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& m_;
};
