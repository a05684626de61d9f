// The interface kit: small generic views that hold no workspace data.

export { AlertDialog, type AlertDialogProps } from "./alert_dialog";
export { Avatar, type AvatarProps } from "./avatar";
export { Badge, kDotClasses, kTones, type BadgeProps, type Tone } from "./badge";
export { Banner, type BannerProps, type BannerTone } from "./banner";
export { Button, buttonClass, type ButtonProps, type ButtonSize, type ButtonVariant } from "./button";
export { Card, CardContent, CardDescription, CardFooter, CardHeader, CardTitle } from "./card";
export { Choice, type ChoiceOption, type ChoiceProps } from "./choice";
export {
  Collapsible,
  CollapsibleContent,
  CollapsibleContext,
  CollapsibleRoot,
  CollapsibleTrigger,
  type CollapsibleProps,
  type CollapsibleRootProps,
  type CollapsibleState,
} from "./collapsible";
export {
  ContextMenu,
  ContextMenuContent,
  ContextMenuController,
  ContextMenuOpener,
  createContextMenu,
  kOpenerShownOnHover,
  type ContextMenuContentProps,
  type ContextMenuGroup,
  type ContextMenuHandle,
  type ContextMenuItem,
  type ContextMenuOpenerProps,
  type ContextMenuProps,
} from "./context_menu";
export { CollapsibleChevron } from "./icons";
export { Dialog, DialogFooter, type DialogFooterProps, type DialogProps } from "./dialog";
export { ResizeHandle, type ResizeHandleProps } from "./resize_handle";
export { SettingsSections, type SettingsSection, type SettingsSectionsProps } from "./settings_sections";
export { ShimmerText } from "./shimmer";
export { Spinner } from "./spinner";
export { StatusDot } from "./status_dot";
export { TextArea, type TextAreaProps } from "./text_area";
export { ToastList, type KitToast, type ToastListProps } from "./toast_list";
export {
  createTooltipState,
  Tooltip,
  TooltipContent,
  TooltipContext,
  TooltipTrigger,
  type TooltipProps,
  type TooltipState,
} from "./tooltip";
export { VisuallyHidden } from "./visually_hidden";
export { joinClasses, read, type MaybeAccessor } from "./util";
