// Brings every module up once, in dependency order.
#pragma once

void StartModules();
