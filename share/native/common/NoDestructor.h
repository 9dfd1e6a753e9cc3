// The one holder of objects that must outlive every static destructor: the object is built in
// storage of the holder's own and never destroyed, so that static objects torn down at exit,
// and exit handlers, can still use it.
#ifndef KELVOR_COMMON_NODESTRUCTOR_H
#define KELVOR_COMMON_NODESTRUCTOR_H

#include <new>

// Default-constructs a T in place when constructed; neither the holder nor anything else ever
// runs the T's destructor, and whatever the T holds is left to the end of the process. Give
// it static storage duration; the holder itself is trivially destructible.
template <class T>
class NoDestructor {
public:
    NoDestructor() { new (storage) T(); }
    NoDestructor(const NoDestructor&) = delete;
    NoDestructor& operator=(const NoDestructor&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};

#endif // KELVOR_COMMON_NODESTRUCTOR_H
