#pragma once

// The earlier name of test_env, kept while the tests that use it move over.
#include "support/test_env.h"

using api_test_env = test_env;
