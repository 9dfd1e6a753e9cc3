// The launcher's own writes to standard output and error, kept from raising SIGPIPE: started
// with a closed pipe there (`app 2>&1 | true`), the launcher still launches and still exits
// with its own status. Declared apart from SysInfo.h so that the C interface can use it with
// the C library alone; UnixSysInfo defines it.
#ifndef KELVOR_COMMON_SIGPIPE_H
#define KELVOR_COMMON_SIGPIPE_H

namespace SysInfo {

// Runs `write(context)` with SIGPIPE held back from the calling thread, so that a write to a
// pipe whose reader has gone fails instead of ending the process. A SIGPIPE that the write
// raises is taken back; the thread's signal mask, the signal's disposition and errno are as
// before when it returns.
void writeWithoutSigpipe(void (*write)(void* context), void* context);

// The same for a function object, called as const.
template <class Write>
void writeWithoutSigpipe(const Write& write) {
    writeWithoutSigpipe([](void* context) { (*static_cast<const Write*>(context))(); },
                        const_cast<void*>(static_cast<const void*>(&write)));
}

} // namespace SysInfo

#endif // KELVOR_COMMON_SIGPIPE_H
