/*
 * Defines the shared error values for an unusable key store.
 */
#include "platform/protect.h"

namespace bv {

const Error errKeyStoreMissing("no service");
const Error errKeyStoreLocked("locked");
const Error errKeyStoreRefused("refused");

}  // namespace bv
