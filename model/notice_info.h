#pragma once
// Placeholder until the record is built.
struct notice_info {
};
