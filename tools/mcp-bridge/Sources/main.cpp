// The companion MCP server; its transport and tools arrive with their own work.
int main()
{
    return 0;
}
