#pragma once

// Qt Quick 6.4 never reports a disabled item as disabled to assistive technology: a greyed
// button is read out over AT-SPI as enabled and pressable. Installed once at start-up (after
// the application object exists), every Qt Quick item's accessible interface also carries the
// `disabled` state while the item is not enabled, and announces when that changes.
void installQuickDisabledState();
