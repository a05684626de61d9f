import type { DeletionModeDto, GrillingDeletionPolicyDto } from "../contract.gen";

// The wording each kind of Store uses; the back end sends the same with every Store Connection.
export const kDeletionWording: Record<DeletionModeDto, GrillingDeletionPolicyDto> = {
  permanent: {
    mode: "permanent",
    actionLabel: "Delete permanently",
    confirmation: "This permanently deletes the Grilling from the local Store and cannot be recovered.",
    receipt: "The Grilling was permanently deleted and cannot be recovered.",
    retentionDays: null,
  },
  detachFromTarnwick: {
    mode: "detachFromTarnwick",
    actionLabel: "Remove from Tarnwick",
    confirmation: "GitHub will keep the issue and discussion; Tarnwick only removes its Grilling label.",
    receipt: "The Grilling was removed from Tarnwick; the GitHub issue and discussion remain.",
    retentionDays: null,
  },
  recoverable: {
    mode: "recoverable",
    actionLabel: "Move to Recently Deleted",
    confirmation: "Linear will move this Grilling to Recently Deleted for 30 days.",
    receipt: "The Grilling was moved to Linear's Recently Deleted and can be restored for 30 days.",
    retentionDays: 30,
  },
  unsupported: {
    mode: "unsupported",
    actionLabel: "Delete unavailable",
    confirmation: "This Store does not support deleting Grillings.",
    receipt: "The Grilling was not deleted.",
    retentionDays: null,
  },
};
