#pragma once

// Where the web API side and the proxy core meet: neither layer knows the other, the application
// connects them.
namespace core_wiring {

// Every proxy core configuration the subscription service downloads goes to the core manager;
// the service reports clash_cfg_updated() when the manager takes it.
void connect_subscription_to_core();

// For an event loop that ended without the orderly quit: does the same before the program exits.
// Returns at once when no core was ever started.
void settle_core_before_exit();

// For a program the system ends without waiting (a Windows session end; the process is gone as soon
// as this returns): the core is killed, the system proxy cleared if it is ours, and the settings
// written, all at once on the calling thread.
void end_with_session();

} // namespace core_wiring
