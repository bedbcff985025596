#pragma once

// The earlier names of http_fake, kept while the tests that use them move over.
#include "support/http_fake.h"

using api_http_responder = http_fake;
using api_recorded_request = http_fake_request;
using api_canned_reply = http_fake_reply;
