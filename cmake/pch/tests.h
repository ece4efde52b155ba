// Precompiled once for all test binaries (shared through one donor target): the library's heavy
// headers plus GoogleTest, GoogleMock and the HTTP server the fakes are built on.
#pragma once
#include "core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
