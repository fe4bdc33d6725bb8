/*
 * Thin forwarding to the pthread calls; TryLock turns a zero result into true and never waits.
 */
#include "core/ls_mutex.h"

namespace LS {

Mutex::~Mutex() {
    pthread_mutex_destroy(&m_mutex);
}
void Mutex::Lock() {
    pthread_mutex_lock(&m_mutex);
}
void Mutex::Unlock() {
    pthread_mutex_unlock(&m_mutex);
}
bool Mutex::TryLock() {
    return pthread_mutex_trylock(&m_mutex) == 0;
}

} // namespace LS
