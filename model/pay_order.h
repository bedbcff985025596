#pragma once
// Placeholder until the record is built.
struct pay_order {
};
