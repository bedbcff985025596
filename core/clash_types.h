#pragma once

// The proxy mode the user asks for.
enum MODE_TYPE {
    MODE_RULE = 1, // smart, rule-based
    MODE_GLOBAL = 2,
    MODE_DIRECT = 3,
};

// Connection states carried as an int by clash_manager::proxy_state_updated.
enum PROXY_STATE {
    PROXY_STOPPED = 1,
    PROXY_STARTING = 2,
    PROXY_RUNNING = 3,
    PROXY_STOPPING = 4,
};
