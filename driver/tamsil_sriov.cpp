// SR-IOV sizing and enabling of virtual functions.
#include <cstring>

#include "tamsil_bringup.h"
#include "tamsil_cmds.h"
#include "tamsil_cmds_os.h"
#include "tamsil_gen.h"

/* ------------------------------------------------------------------------ */
/* SR-IOV sizing and enabling                                                */
/* ------------------------------------------------------------------------ */

VMK_ReturnStatus tamsil_sriovConfig(Adapter* a) {
  // The record is zeroed first, so any field the profile command does not fill reads 0 when it is
  // stored and copied below.
  ResourceLimits l;
  memset(&l, 0, sizeof l);
  // A nonzero status is returned as it stands, before anything in a->sriov is written.
  vmk_uint32 st = tamsil_cmdGetProfileConfig(a, 0, 0, &l);
  if (st != 0) return st;
  // The whole record: detach gives it back to the firmware.
  a->sriov.profile_limits = l;
  a->sriov.limits_saved = 1;
  // profile_res keeps the per-function ceilings, with max_uc_mac stored as uc_mac and cap_flags2
  // as if_cap_flags; these are filled whether or not SR-IOV is on.
  a->sriov.profile_res.max_vfs = l.max_vfs;
  a->sriov.profile_res.max_rx_qs = l.max_rx_qs;
  a->sriov.profile_res.max_tx_qs = l.max_tx_qs;
  a->sriov.profile_res.max_rss_qs = l.max_rss_qs;
  a->sriov.profile_res.max_evt_qs = l.max_evt_qs;
  a->sriov.profile_res.uc_mac = l.max_uc_mac;
  a->sriov.profile_res.if_cap_flags = l.cap_flags2;
  if (tamsil_features(a) & TAMSIL_FEAT_SRIOV) {
    // The requested VF count can only shrink to the profile's ceiling, never grow: asking for 32
    // with a ceiling of 16 gives 16, while asking for 8 keeps 8.
    if ((vmk_int32)l.max_vfs < a->max_vfs) a->max_vfs = (vmk_int32)l.max_vfs;
    // The clamped count, narrowed to 16 bits, goes to the firmware with the whole limits record;
    // that command's status becomes this function's result.
    return tamsil_cmdSetSriovConfig(a, (vmk_uint16)a->max_vfs, &l);
  }
  a->max_vfs = 0;
  return VMK_OK;
}

void tamsil_enableVFs(Adapter* a) {
  vmk_uint8 m = a->function_mode;
  // Function modes 2, 4, 6, 7 and 10 are refused before any PCI call is made.
  if (m == 2 || m == 4 || m == 6 || m == 7 || m == 10) {
    TAMSIL_ERR(a, "VFs cannot be enabled in multi-channel mode\n");
    return;
  }
  if (!(tamsil_features(a) & TAMSIL_FEAT_SRIOV)) {
    TAMSIL_ERR(a, "SR-IOV capability is not enabled for this adapter\n");
    return;
  }
  vmk_uint16 n = (vmk_uint16)a->max_vfs;
  // n is in and out: the kernel may enable a different count, and that count is what is logged and
  // kept in num_vfs. A zero request reports the same error as a kernel failure.
  if (n == 0 || vmk_PCIEnableVFs(tamsilDriver.module_id, a->pci_device, &n) != VMK_OK) {
    TAMSIL_ERR(a, "vmk_PCIEnableVFs() failed for adapter\n");
    return;
  }
  TAMSIL_MOD_DBG(TAMSIL_DBG_SRIOV, TAMSIL_LOG_LEVEL_INFO2, "vmk_PCIEnableVFs() success - num_vfs=%d\n", n);
  a->num_vfs = n;
  // VF numbers passed to the enable command run from 1 to num_vfs, one above the vf_cfg index, the
  // same numbering tamsil_destroyVF uses for its domain.
  if (tamsil_hasTrait(a, TAMSIL_GT_VF_ENABLE_CMD))
    for (vmk_uint32 vf = 1; vf <= a->num_vfs; vf++) tamsil_cmdEnableVF(a, (vmk_uint8)vf);
}

void tamsil_destroyVF(Adapter* a, vmk_uint32 i) {
  if (a->vf_cfg == nullptr) return;
  VfRecord* vf = &a->vf_cfg[i];
  if (vf->if_handle == 0) return;
  vmk_uint8 dom = (vmk_uint8)(i + 1);
  if (vf->pmac_id != 0xFFFFFFFFu) {
    // With the MAC-list trait, the MAC is removed by setting an empty list rather than deleting
    // the pmac entry. If removal fails, the function returns early and keeps if_handle and
    // pmac_id, so a later call retries the whole teardown.
    vmk_uint32 st = !tamsil_hasTrait(a, TAMSIL_GT_MAC_LIST) ? tamsil_cmdPmacDel(a, vf->if_handle, vf->pmac_id, dom)
                                                          : tamsil_cmdSetMacList(a, nullptr, 0, dom);
    if (st != 0) {
      TAMSIL_ERR(a, "VF mac Deletion failed for vf_idx(=%d)\n\n", (int)i);
      return;
    }
  }
  vf->pmac_id = 0xFFFFFFFFu;
  // A failed interface destroy is only logged; the handle is cleared anyway.
  if (tamsil_cmdIfDestroy(a, vf->if_handle, dom) != 0) TAMSIL_ERR(a, "VF cmdIfDestroy failed for vf_idx(=%d)\n", (int)i);
  vf->if_handle = 0;
}

void tamsil_disableVFs(Adapter* a) {
  if (a->num_vfs == 0) return;
  // Each VF is torn down before the PCI disable. num_vfs is zeroed even if the disable fails.
  for (vmk_uint32 i = 0; i < a->num_vfs; i++) tamsil_destroyVF(a, i);
  if (vmk_PCIDisableVFs(tamsilDriver.module_id, a->pci_device) != VMK_OK) TAMSIL_ERR(a, "Disable VFs failed\n");
  a->num_vfs = 0;
}

