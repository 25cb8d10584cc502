// Identifiers of the host-side interfaces and classes the component uses, on every platform.

#include "kavlo/host.h"

namespace kavlo {

// {025F06E6-5503-11D1-91D7-0060081E8747}
const CLSID CLSID_ProgressControl = {
    0x025F06E6, 0x5503, 0x11D1, {0x91, 0xD7, 0x00, 0x60, 0x08, 0x1E, 0x87, 0x47}};

// {6B1D3A52-8C47-4E0F-9A2D-5F3E71C08B94}, our own.
const IID IID_IHostProxy = {
    0x6B1D3A52, 0x8C47, 0x4E0F, {0x9A, 0x2D, 0x5F, 0x3E, 0x71, 0xC0, 0x8B, 0x94}};

}  // namespace kavlo
