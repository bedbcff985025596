/*
 * Hands out the single app_data, built on first use as a function-local static.
 */
#include "model/app_data.h"

app_data &app_data::instance()
{
    static app_data data;
    return data;
}
