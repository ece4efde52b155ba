/*
 * Creates the single error value that refused tokens are matched against.
 */
#include "util/control_plane.h"

#include "util/util.h"

namespace vyx::util {

const Error ErrInvalidSession = common::New(InvalidPat());

}  // namespace vyx::util
