' Creates the control by its ProgID, as a scripting host does, and calls the members that take
' no record. With the argument "camera" an emulated camera is on COM1 and Connect must find it;
' without it, Connect must report that there is no camera. Exits 1 on the first difference: an
' uncaught script error would end the script silently, so every call is checked here.
Option Explicit
On Error Resume Next

Dim withCamera, ctl, r, connected, flag
withCamera = WScript.Arguments.Count > 0
If withCamera Then withCamera = (WScript.Arguments(0) = "camera")

Sub Check(what, got, want)
  If Err.Number <> 0 Then
    WScript.Echo "FAIL " & what & ": script error " & Hex(Err.Number) & " " & Err.Description
    WScript.Quit 1
  End If
  If CStr(got) <> CStr(want) Then
    WScript.Echo "FAIL " & what & ": got " & CStr(got) & ", expected " & CStr(want)
    WScript.Quit 1
  End If
  WScript.Echo "ok   " & what & " = " & CStr(got)
End Sub

' Result codes come back as VT_ERROR values, which VBScript can hold but not convert or compare;
' the script checks that a result code came back and checks the outcome through IsConnected's
' flag (a long). The exact codes are checked by the C++ client (client/client.cpp).
Const vbErrorType = 10
Const vbBooleanType = 11

Set ctl = CreateObject("QVR.Device.Ostrel.SerialCtrl.1")
Check "CreateObject", IsObject(ctl), True

Check "GetVersion", ctl.GetVersion(), 105
Check "GetManufacturer", ctl.GetManufacturer(), 1515146049
Check "GetComponentSubType", ctl.GetComponentSubType(), 1668117089
Check "GetFlags", ctl.GetFlags(), 1
Check "GetCaption", ctl.GetCaption(), "Ostrel Camera (Serial)"
ctl.OwnerID = 4711
Check "OwnerID", ctl.OwnerID, 4711

connected = 7
r = ctl.IsConnected(connected)
Check "IsConnected before Connect (result code)", VarType(r), vbErrorType
Check "IsConnected before Connect (flag)", connected, 0

' A Boolean variable stays a Boolean: the control writes True or False into it.
flag = True
r = ctl.IsConnected(flag)
Check "IsConnected into a Boolean (type)", VarType(flag), vbBooleanType
Check "IsConnected into a Boolean before Connect", flag, False

r = ctl.Connect(True)
If withCamera Then
  Check "Connect (result code)", VarType(r), vbErrorType
  r = ctl.IsConnected(connected)
  Check "IsConnected after Connect", connected, 1
  r = ctl.IsConnected(flag)
  Check "IsConnected into a Boolean after Connect (type)", VarType(flag), vbBooleanType
  Check "IsConnected into a Boolean after Connect", flag, True
  r = ctl.Connect(False)
  Check "Connect(False) (result code)", VarType(r), vbErrorType
Else
  Check "Connect without a camera (result code)", VarType(r), vbErrorType
End If
r = ctl.IsConnected(connected)
Check "IsConnected at the end", connected, 0

Set ctl = Nothing
WScript.Echo "members.vbs: all checks passed"
WScript.Quit 0
