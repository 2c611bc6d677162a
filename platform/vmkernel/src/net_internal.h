// Internals shared by the network-service files of the kernel stand-in.
#pragma once

#include <atomic>

#include "vmk_uplink.h"

namespace vmknet {

extern std::atomic<long> netpolls, netpollBindings, uplinks, enabledVfs;

// SR-IOV (sriov.cpp). VF devices registered and not yet unregistered.
extern std::atomic<long> vfDevices;
// PCI objects of a VF (device.cpp): no BARs and no configuration space of
// their own.
vmk_PCIDevice newVfPciDevice();
void deleteVfPciDevice(vmk_PCIDevice vf);
// The driver data attached to a PF's device (NULL when none is attached).
vmk_AddrCookie pfDriverData(vmk_PCIDevice pf);
// The kernel takes the VF devices of a PF away before it disables its VFs:
// each registered one's removeVF is called; then the VF objects go.
void vfDevicesRemove(vmk_PCIDevice pf);

}  // namespace vmknet

namespace vmkint {

// A packet list that threads append to without a lock and that is taken
// whole: a stack of the packets, newest on top.
struct PktStack {
  std::atomic<vmk_PktHandle*> top{nullptr};
};
// Puts `pkt` on the stack, marked as listed on `mark` (VMK_EXISTS when it is
// on a list already).
VMK_ReturnStatus pktStackPush(PktStack* stack, vmk_PktList* mark, vmk_PktHandle* pkt);
// Appends what the stack holds to `to`, in the order it was pushed.
void pktStackTake(PktStack* stack, vmk_PktList* to);

}  // namespace vmkint
