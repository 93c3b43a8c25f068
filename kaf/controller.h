/*
 * controller.h -- (section to be filled by the controller module).
 */
#pragma once
